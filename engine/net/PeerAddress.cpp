/*
 * Derives the dotted text from ipv4 on first demand and keeps it, so a later change of ipv4 does
 * not alter it.
 */
#include "engine/net/PeerAddress.h"

#include <cstdio>

const std::string& PeerAddress::getAddressText()
{
    if (address.empty() && !textDerived)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(ipv4 >> 24), int((ipv4 >> 16) & 0xff),
                      int((ipv4 >> 8) & 0xff), int(ipv4 & 0xff));
        address = text;
        textDerived = true;
    }
    return address;
}
