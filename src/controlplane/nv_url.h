// Taking storage URLs apart: the host of a URL's authority and the segments
// of its path.
//
// Thread-safety: stateless.
#ifndef TREMLOW_CONTROLPLANE_NV_URL_H_
#define TREMLOW_CONTROLPLANE_NV_URL_H_

#include <string>

// The host of the URL's authority (the text after the first "//" up to the
// next "/"): a bracketed IPv6 address without its brackets, a port cut off.
// Empty when there is no "//" or no host.
std::string NvUrlHost(const std::string& url);

// The fourth non-empty piece of url cut at every separate_character; empty
// when there are fewer pieces or the separator is empty.
std::string NvUrlFourthPiece(const std::string& url,
                             const std::string& separate_character);

#endif  // TREMLOW_CONTROLPLANE_NV_URL_H_
