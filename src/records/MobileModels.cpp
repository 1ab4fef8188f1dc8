#include "MobileModels.h"
