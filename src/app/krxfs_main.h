#pragma once
// The program's entry: parses the options, checks the source directory,
// mounts and runs the file system, and releases what the process holds.
struct fuse_conn_info;
struct fuse_args;

int krxfs_main(int argc, char** argv);
// The FUSE init entry: runs in the mounted (daemonized) process and starts
// the web panel thread there.
void* krxfs_init(struct fuse_conn_info* connection);
// The FUSE destroy entry: the last notices to the kernel are sent.
void krxfs_destroy(void* private_data);
