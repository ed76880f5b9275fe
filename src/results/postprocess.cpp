#include "results/postprocess.h"
