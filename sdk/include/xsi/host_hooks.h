// Where the SDK sends what nodes log and what AssertSucceeded reports. A host application sets
// both before it loads plug-ins and leaves them alone while callbacks run; without a sink,
// messages go to standard error.
#pragma once

#include <functional>

#include "xsi/codes.h"
#include "xsi/string.h"

namespace XSI {
namespace host {

using LogSink = std::function<void(const CString& message, ULONG severity)>;
using AssertSink = std::function<void(const CString& message, ULONG code)>;

void set_log_sink(LogSink sink);
void set_assert_sink(AssertSink sink);

}  // namespace host
}  // namespace XSI
