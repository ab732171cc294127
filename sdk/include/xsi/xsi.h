// Everything a node includes from the host's SDK.
#pragma once

#include "xsi/codes.h"
#include "xsi/data_arrays.h"
#include "xsi/math.h"
#include "xsi/node_context.h"
#include "xsi/registration.h"
#include "xsi/rotation.h"
#include "xsi/status.h"
#include "xsi/string.h"
#include "xsi/value.h"
