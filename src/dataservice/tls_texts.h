// OpenSSL's texts as start-up's lines may hold them. OpenSSL names keys,
// and the log drops every line that holds one of its filter words: such a
// text is said in other words.
//
// Thread-safety: safe from any thread once the log manager is set up.
#ifndef TREMLOW_DATASERVICE_TLS_TEXTS_H_
#define TREMLOW_DATASERVICE_TLS_TEXTS_H_

#include <string>

namespace fs {

// text reworded so that it holds none of the log's filter words ("ee key
// too small" is "ee public part too small"); instead when no rewording
// does.
std::string LoggableOpenSslText(const std::string& text, const std::string& instead);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_TLS_TEXTS_H_
