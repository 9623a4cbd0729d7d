#pragma once

// The members area's neighbours from the messaging feature.

#include "quorvane/messaging/urgent_staff_messages.h"
