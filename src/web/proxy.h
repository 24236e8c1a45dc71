// Link rewriting of remote node pages, a plain function over a tag's text.
#pragma once

// A finished tag of a page relayed from another node: an "<a ... href="/..."
// tag gets "/node/<node>/" in front of its absolute target. Writes the tag
// to out (always terminated) and returns its length.
int http_href_rewrite(const char* tag, const char* node, char* out, int size);
// True for a request header the proxy must not pass on: credentials,
// cookies and hop-by-hop headers.
bool http_proxy_header_dropped(const char* line);
