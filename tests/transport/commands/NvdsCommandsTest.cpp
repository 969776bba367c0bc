#include "../TransportFixture.h"
