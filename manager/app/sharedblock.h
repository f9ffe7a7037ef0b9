// The instance block shared by every start of one program for one user: a 24-byte file in the
// user's private runtime folder (winuser::privateRuntimeFolder), mapped into each process that
// joins it, with a lock between the processes.
//
// Only the user can make or replace the file, so no other account can take the block first. It
// lives as long as a process has it joined: the kernel drops a process's hold when it ends, and
// a start that finds no one else holding the block resets it, so a first instance that crashed,
// or a process id of an earlier session, is never taken for a live one.
#pragma once

#include "manager/app/instancechannel.h"

#include <QString>

class SharedBlock {
public:
    SharedBlock() = default;
    // Leaves the block (and the lock, if held).
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Opens the block file at `path`, making it when missing, maps it and holds it joined. A
    // block no other process holds is reset (no first instance, no later ones). False with
    // *error when the file cannot be made, opened, mapped or locked, or is not this user's.
    bool join(const QString& path, QString* error);

    // The mapped block; null until join succeeded.
    instancechannel::InstanceBlock* data() const { return block_; }

    // Waits for and takes the lock every reader and writer of the block holds, between
    // processes and between the SharedBlock objects of one process alike.
    void lock();
    void unlock();

private:
    int fd_ = -1;
    instancechannel::InstanceBlock* block_ = nullptr;
};
