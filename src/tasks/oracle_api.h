#pragma once
// The Oracle FSM client: every request to Oracle's Functional Setup Manager REST resources.
#include "tasks/oracle_api_common.h"
#include "tasks/oracle_export.h"
#include "tasks/oracle_features.h"
#include "tasks/oracle_import.h"
#include "tasks/oracle_offering_export.h"
#include "tasks/oracle_tasks.h"
