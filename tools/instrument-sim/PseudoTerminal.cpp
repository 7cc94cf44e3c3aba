/*
 * Opens a pseudo-terminal pair for the instrument simulator. The slave side is set to raw mode at
 * 9600 baud for a client program, and the master side is made non-blocking for the simulator.
 * LinkAt gives the slave a symbolic link at a chosen path. The destructor removes that link only
 * if it still points at this slave, then closes both descriptors.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    char name[PATH_MAX] = {};
    if (openpty(&_master, &_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    termios tio {};
    if (tcgetattr(_slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B9600);
        tcsetattr(_slave, TCSANOW, &tio);
    }
    // With a non-blocking master, a read returns at once when the client has written nothing.
    fcntl(_master, F_SETFL, fcntl(_master, F_GETFL) | O_NONBLOCK);
    _slavePath = name;
}

PseudoTerminal::~PseudoTerminal()
{
    if (!_link.empty()) {
        // Only our own link: something else may have taken the name meanwhile.
        char target[PATH_MAX] = {};
        const ssize_t n = readlink(_link.c_str(), target, sizeof target - 1);
        if (n > 0 && _slavePath == std::string(target, size_t(n)))
            unlink(_link.c_str());
    }
    close(_master);
    close(_slave);
}

std::string PseudoTerminal::LinkAt(const std::string& path)
{
    struct stat st {};
    // An existing symbolic link is replaced, and any other kind of file at the path is left alone
    // and reported. An empty return means the link was made.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return path + " exists and is not a symbolic link";
        if (unlink(path.c_str()) != 0)
            return "cannot replace " + path + ": " + std::strerror(errno);
    }
    if (symlink(_slavePath.c_str(), path.c_str()) != 0)
        return "cannot create " + path + ": " + std::strerror(errno);
    _link = path;
    return {};
}
