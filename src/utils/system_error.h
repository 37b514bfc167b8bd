#pragma once

#include <QString>

// The system's description of an errno value, as the user's locale words it.
QString systemError(int error);
