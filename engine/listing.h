// Archive listing: short and verbose layouts with totals.
#pragma once

#include "engine/engine_run.h"

ErrorLevel ListMembers();
