#pragma once

// Legacy filters and legacy property functions are compiled by ExpressionParser (parseFilter,
// parseLegacyFilter, parseLegacyFunction, parseCompositeFunction); see expression_parser.h.
#include "style/expression_parser.h"
