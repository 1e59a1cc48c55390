#include "dbengine/storage/container/PasswordHeader.h"
