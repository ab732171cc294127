// The host's text type: narrow characters, owned.
#pragma once

#include <string>

namespace XSI {

class CString {
 public:
  CString() = default;
  // A null pointer becomes the empty string, so GetAsciiString never returns null for a CString
  // built from one.
  CString(const char* text) : text_(text ? text : "") {}  // NOLINT: literals convert implicitly
  CString(std::string text) : text_(std::move(text)) {}   // NOLINT

  // The pointer stays valid only until text_ is next changed or the string is destroyed.
  const char* GetAsciiString() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  bool IsEmpty() const { return text_.empty(); }
  std::size_t Length() const { return text_.size(); }

  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  // Takes the left operand by value and appends to that copy, so neither argument changes.
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator!=(const CString& a, const CString& b) { return a.text_ != b.text_; }

 private:
  std::string text_;
};

}  // namespace XSI
