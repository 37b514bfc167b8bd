/*
 * Words an errno value through strerror, decoded from the locale's encoding.
 */
#include "utils/system_error.h"

#include <cstring>

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
