// HostRootsFor reads the roots of this host's trust store that may anchor
// a served chain, as a client on this host finds them (OpenSSL's default
// file and hashed folders, SSL_CERT_FILE and SSL_CERT_DIR honoured). Only
// regular files are read, each opened so that it cannot block: a FIFO or
// device in the store holds up nothing and counts as no root. Only
// self-signed roots are taken, never an intermediate of the store in place
// of the chain's own, and only a root whose key verifies a certificate of
// the chain that names it as issuer: another of the same name is no anchor
// of this chain.
//
// Thread-safety: stateless; safe from any thread.
#ifndef TREMLOW_DATASERVICE_TLS_HOST_ROOTS_H_
#define TREMLOW_DATASERVICE_TLS_HOST_ROOTS_H_

#include <vector>

#include "dataservice/tls_handles.h"

namespace fs {

// The store's roots that sign a certificate of chain; none when the store
// cannot be read or holds no such root. OpenSSL's queue is left empty.
std::vector<X509Ptr> HostRootsFor(const std::vector<X509Ptr>& chain);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_HOST_ROOTS_H_
