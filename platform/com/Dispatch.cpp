#include "Dispatch.h"

namespace tulka::com::detail {

void throwArgError(size_t index, const std::string& name, const std::exception& cause) {
  HRESULT code = DISP_E_TYPEMISMATCH;
  if (const auto* e = dynamic_cast<const EOleSysError*>(&cause)) code = e->errorCode();
  throw EOleSysError("Argument " + std::to_string(index + 1) + " (" + name + "): " + cause.what(), code);
}

void throwParamCount(size_t given, size_t least, size_t most) {
  std::string wanted = least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
  throw EOleSysError("Invalid number of parameters: " + std::to_string(given) + " given, " + wanted + " expected",
                     DISP_E_BADPARAMCOUNT);
}

}  // namespace tulka::com::detail

namespace tulka::com {

DispId idOfMember(IDispatch* target, std::string_view member) {
  if (!target) throw EOleSysError("Invalid variant operation: no object", E_POINTER);
  DispId id = 0;
  HRESULT h = target->GetIDsOfNames(member, id);
  if (failed(h)) throw EOleSysError("Method '" + std::string(member) + "' not supported by automation object", h);
  return id;
}

Variant invokeById(IDispatch* target, DispId id, InvokeKind kind, const std::vector<Variant>& args) {
  Variant result;
  std::string error;
  HRESULT h = target->Invoke(id, kind, args, result, error);
  if (failed(h)) throw EOleSysError(error, h);
  return result;
}

Variant invokeByName(IDispatch* target, std::string_view member, InvokeKind kind, const std::vector<Variant>& args) {
  return invokeById(target, idOfMember(target, member), kind, args);
}

}  // namespace tulka::com
