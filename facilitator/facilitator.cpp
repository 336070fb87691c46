// The facilitator's operations join this library as they are built; the object's layout is
// checked where it is declared.
#include "facilitator/facilitator.h"
