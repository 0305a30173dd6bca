// Optional hooks another component may supply for the USB server's access
// policy, identity checks and notifications. Each is a weak symbol: the
// server tests its address before it calls one and behaves as without
// policy when it is absent. infoAttached and infoDetached belong to the
// device tree (print/usb_tree.h).
#pragma once
#include "usbserver/usb_srv_transport.h"

using ioFile = UsbSrvConn;

extern "C" {
void infoConnected(int slot, const char* manufacturer, const char* product, const char* serial,
                   const char* extra) __attribute__((weak));
void infoDisconnected(int slot, const char* manufacturer, const char* product, const char* serial)
    __attribute__((weak));
int getHeartBeat() __attribute__((weak));
int getVXRSha1Key(int slot, unsigned client_tag, unsigned char* key) __attribute__((weak));
int getVXRDesKey(int slot, unsigned client_tag, unsigned char* key) __attribute__((weak));
int testVXRIDs(int slot) __attribute__((weak));
int ioPollIsEncrypted(int slot) __attribute__((weak));
int isCompressible(int slot) __attribute__((weak));
int postReset(int slot) __attribute__((weak));
int get_dev_user(int slot, char* buf, int size) __attribute__((weak));
int get_hostname(char* buf, int size) __attribute__((weak));
int sdCardHide(int slot) __attribute__((weak));
int vLanAccess(int slot, ioFile* conn) __attribute__((weak));
unsigned char* getPortTags(int* count, ioFile* conn) __attribute__((weak));
}
