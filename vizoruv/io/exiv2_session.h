// Exiv2 as this library uses it: set up once per process (the XMP toolkit's lock, the log at the
// warning level), with the log's messages caught by the operation that runs on the logging thread,
// so that a failure Exiv2 only logs reaches the caller instead of standard error or nothing.
#pragma once

#include <string>
#include <vector>

// Sets Exiv2 up; every entry of this library that calls Exiv2 calls it first.
void initialiseExiv2();

// Catches the warnings and errors Exiv2 logs on this thread while it lives; catchers nest (the
// innermost one catches). Messages logged without a catcher go to standard error.
class Exiv2MessageCatcher {
public:
    Exiv2MessageCatcher();
    ~Exiv2MessageCatcher();
    Exiv2MessageCatcher(const Exiv2MessageCatcher&) = delete;
    Exiv2MessageCatcher& operator=(const Exiv2MessageCatcher&) = delete;

    // The messages in the order logged, each without its line end.
    const std::vector<std::string>& messages() const { return m_messages; }
    // The messages joined by "; "; empty when none was logged.
    std::string text() const;

private:
    friend void catchExiv2Message(int level, const char* text);
    std::vector<std::string> m_messages;
    Exiv2MessageCatcher* m_outer;  // the catcher this one hides, restored on destruction
};
