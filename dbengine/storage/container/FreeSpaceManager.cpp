#include "dbengine/storage/container/FreeSpaceManager.h"
