#include "SecretBackend.h"
