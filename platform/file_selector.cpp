#include "platform/file_selector.h"
