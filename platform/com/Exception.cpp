#include "Exception.h"

namespace tulka::com {

ErrorInfo errorInfoOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return {ex.resultCode(), ex.message()};
  } catch (const std::bad_alloc&) {
    return {E_UNEXPECTED, "Out of memory"};
  } catch (const std::exception& ex) {
    return {E_UNEXPECTED, ex.what()};
  } catch (...) {
    return {E_UNEXPECTED, "Unknown exception"};
  }
}

}  // namespace tulka::com
