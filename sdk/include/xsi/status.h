// Result code of every host operation and plug-in callback.
#pragma once

#include "xsi/codes.h"

namespace XSI {

class CString;

class CStatus {
 public:
  enum Code : ULONG {
    OK = 0,
    Fail = 0x80004005u,
  };

  constexpr CStatus() = default;
  constexpr CStatus(Code code) : code_(code) {}  // NOLINT: a code converts implicitly

  constexpr Code GetCode() const { return code_; }
  constexpr bool Succeeded() const { return code_ == OK; }
  constexpr bool operator==(Code c) const { return code_ == c; }
  constexpr bool operator!=(Code c) const { return code_ != c; }

  // Hands a failed status to the host with a message; the caller goes on in any case.
  void AssertSucceeded(const CString& message) const;

 private:
  Code code_ = OK;
};

}  // namespace XSI
