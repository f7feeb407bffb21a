#include "Exception.h"

#include <cstdio>
#include <new>

namespace tulka::com {

ErrorInfo errorInfoOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return {ex.resultCode(), ex.message()};
  } catch (const std::bad_alloc&) {
    return {E_UNEXPECTED, "Out of memory"};
  } catch (...) {
    return {E_UNEXPECTED, exceptionText(e)};
  }
}

std::string exceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return ex.message();
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Unknown exception";  // the text itself says what is known
  }
}

void reportSwallowed(const char* where) noexcept {
  try {
    const std::string text = std::string(where) + ": " + exceptionText(std::current_exception()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", where);
  }
  std::fflush(stderr);
}

}  // namespace tulka::com
