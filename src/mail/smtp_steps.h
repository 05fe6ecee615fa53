// The mail client's private steps (korvane_smtp names korvane_smtp_steps its
// friend): kept out of the public header, so a change to one rebuilds only
// the sources that use it and none is exported. Each is defined, with what it
// does, in the source named above its group.
#pragma once

#include "korvane.h"

#include <string>

class korvane_smtp_steps {
public:
    explicit korvane_smtp_steps(korvane_smtp& client) : client(client) {}

    // header.cpp: the message header.
    std::string BuildHeader(char* partial = nullptr) const;
    bool Utf8Body() const;
    std::string NewMessageID() const;

    // dialogue.cpp: the SMTP dialogue of Send.
    void CheckFiles() const;
    void SendText(const std::string& text);
    int ReadReply(std::string* lines = nullptr);
    int WaitUntil(int accepted, int skipped);
    void Greet(std::string& extensions);
    void Authenticate(const std::string& extensions);

private:
    korvane_smtp& client;
};
