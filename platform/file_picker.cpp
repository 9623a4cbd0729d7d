#include "platform/file_picker.h"
