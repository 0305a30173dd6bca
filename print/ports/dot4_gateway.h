// The GGW gateway: a line protocol that lets a network client reach one
// IEEE 1284.4 channel of a printer (ask the device ID and service names,
// open a socket, then stream data into it), and a relay of the scan
// channel both ways. One gateway connection at a time, for all ports.
#pragma once

class Socket;

// Serve a GGW session on the transport of the port; without one the
// connection is only left to be closed.
void ggw_serve(Socket& client, int port);
// Relay the port's scan channel to the client both ways.
void ggw_relay_serve(Socket& client, int port);
