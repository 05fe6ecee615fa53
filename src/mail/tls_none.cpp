// Mail client in a build without TLS (KORVANE_TLS=OFF): the TLS modes fail
// before anything is connected.
#include "korvane.h"

#include "mail/connection.h"

std::unique_ptr<korvane_mail::TlsContext> korvane_mail::tlsContext(const TlsSettings&) {
    throw korvane_smtp(korvane_smtp::TlsNotBuilt);
}
