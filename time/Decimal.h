// Installed: a path clients include. Quarn::Decimal lives in foundation/.
#pragma once

#include "foundation/Decimal.h"
