// The host-mode TNCs and modem programs: the AGWPE client, ARDOP, VARA, the
// WA8DED host and the TNC2 emulator. They are interface types and protocols
// of the link layer whose drivers live here, above it; nothing else below
// the node's wiring names them.
#pragma once

// Registers the interface types agw, ardop and vara and the protocols tnc2,
// dedhost, ardop and vara with the link layer. Called once at start-up,
// before the configuration is read.
void tnc_install();
