// The process-wide settings record and the panel's stop flag.
#include "settings/krxfs_config.h"

krxfs_config_t krxfs_config;
std::atomic<int> panel_stop{0};
