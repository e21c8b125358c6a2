#include "decoder/report.h"
