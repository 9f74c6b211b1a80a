/** @file  Configuration-table GUID of the DXE services table (defined with the table in Pi/PiDxeCis.h). **/
#pragma once
#include "../Pi/PiDxeCis.h"
