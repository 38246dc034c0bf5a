#include "app/krxfs_main.h"

int main(int argc, char** argv) { return krxfs_main(argc, argv); }
