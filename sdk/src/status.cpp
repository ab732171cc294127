// CStatus is header-only apart from AssertSucceeded, which lives with the host hooks.
#include "xsi/status.h"
