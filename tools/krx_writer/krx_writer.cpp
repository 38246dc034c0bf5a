#include "krx_writer/krx_writer.h"
