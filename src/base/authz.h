// Who may do what. Every listener and service asks these rules instead of
// comparing levels or addresses of its own, so that one rule holds on every
// way into the node; a new service (MQTT, the mailbox's pages, another host
// protocol) gives its client a level as below and calls the same functions.
//
// A client's level says what it has proved:
// - LEVEL_GUEST: nothing. An anonymous web or WebSocket client, a telnet
//   guest, a host program that has not sent its password. A guest may read
//   what is public and nothing more.
// - LEVEL_USER: who it is: a user's password (telnet, HTTP Basic, RHP
//   "auth", AGWPE "P"), a callsign on a radio link or a NET/ROM circuit.
// - LEVEL_SYSOP: a sysop's password (the "@" challenge).
// - LEVEL_TRUSTED: a sysop's password over the web, or a trusted address
//   (acl_addr_trusted in net/acl.h: loopback, or an ACCESS.SYS rule with the
//   trusted bit 0x08; a private network only when the sysop grants it).
//   The web gives no address trust to a request that names another host
//   than this node (DNS rebinding) or that changes something without a
//   same-origin Origin or Referer (a page of another site).
// - LEVEL_CONSOLE: the operator at the node's own terminal.
//
// No shipped password works from the network: a node whose password files
// still hold the example passwords takes logins from loopback only.
#pragma once

// Put a frame on a port or on the air in any form (UI text, a beacon, a
// raw frame, a test frame, a connect request).
bool authz_may_transmit(int level);
// Make the node open a connection elsewhere: an AX.25 link, a NET/ROM
// circuit, a TCP connection.
bool authz_may_connect_out(int level);
// Change a setting of the node or of its users (configuration, ports,
// passwords, session kills).
bool authz_may_change_settings(int level);
// See other users' network addresses (session lists, events).
bool authz_may_see_addresses(int level);
