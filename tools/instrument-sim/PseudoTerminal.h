#pragma once

#include <string>

// The meter's end of a pseudo-terminal. The program opens SlavePath() (or the symlink) as its
// serial port. A descriptor of the slave side stays open here for the whole run, so the program
// may close and reopen the port without the master seeing a hang-up.
class PseudoTerminal {
public:
    PseudoTerminal(); // throws std::runtime_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int Master() const { return _master; }
    const std::string& SlavePath() const { return _slavePath; }

    // Creates a symlink at `path` to the slave (replacing an old symlink, never another file);
    // it is removed again by the destructor. Returns an error text, empty on success.
    std::string LinkAt(const std::string& path);

private:
    int _master = -1;
    int _slave = -1;
    std::string _slavePath;
    std::string _link;
};
