#include "app/krxfs_main.h"

#include "app/krxfs_config.h"

krxfs_config_t krxfs_config;
std::atomic<int> panel_stop{0};

int krxfs_main(int, char**) { return 1; }
void print_help() {}
