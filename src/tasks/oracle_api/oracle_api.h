#pragma once
// The Oracle FSM client: every request to Oracle's Functional Setup Manager REST resources.
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/oracle_api/oracle_export.h"
#include "tasks/oracle_api/oracle_features.h"
#include "tasks/oracle_api/oracle_import.h"
#include "tasks/oracle_api/oracle_offering_export.h"
#include "tasks/oracle_api/oracle_tasks.h"
