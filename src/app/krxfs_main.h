#pragma once
// The program's entry: parses the options, checks the source directory,
// mounts and runs the file system, and releases what the process holds.
struct fuse_conn_info;
struct fuse_args;

int krxfs_main(int argc, char** argv);
void print_help();
// The option parse into krxfs_config: -1 on a parse error. Arguments that
// match no option (the mount point, the FUSE library's own) stay in args.
int krxfs_parse_options(struct fuse_args* args);
// The FUSE init entry: runs in the mounted (daemonized) process and starts
// the web panel thread there.
void* krxfs_init(struct fuse_conn_info* connection);
