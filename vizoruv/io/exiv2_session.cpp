// Exiv2's set-up and the catching of its log.
#include "vizoruv/io/exiv2_session.h"

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <mutex>

namespace {

thread_local Exiv2MessageCatcher* t_catcher = nullptr;

// The XMP toolkit is shared by every thread that reads or writes metadata (an open image and file
// processing may run at once); it takes this lock around its work.
void lockXmpToolkit(void* mutex, bool lock) {
    if (lock)
        static_cast<std::recursive_mutex*>(mutex)->lock();
    else
        static_cast<std::recursive_mutex*>(mutex)->unlock();
}

}  // namespace

void catchExiv2Message(int, const char* text) {
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (t_catcher)
        t_catcher->m_messages.push_back(line);
    else
        std::fprintf(stderr, "Exiv2: %s\n", line.c_str());
}

void initialiseExiv2() {
    static std::once_flag once;
    static std::recursive_mutex xmpMutex;  // the toolkit may take it again inside its own work
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpMutex);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(catchExiv2Message);
    });
}

Exiv2MessageCatcher::Exiv2MessageCatcher() : m_outer(t_catcher) {
    initialiseExiv2();
    t_catcher = this;
}

Exiv2MessageCatcher::~Exiv2MessageCatcher() { t_catcher = m_outer; }

std::string Exiv2MessageCatcher::text() const {
    std::string joined;
    for (const std::string& message : m_messages)
        joined += (joined.empty() ? "" : "; ") + message;
    return joined;
}
