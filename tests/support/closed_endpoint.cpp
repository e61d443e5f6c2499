#include "support/closed_endpoint.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform.h"
#include "platform/net/cmn_net_int.h"

namespace closedendpoint {

namespace {

/* A port that was free a moment ago; 0 (where no connection succeeds either) when none could
   be bound. WinSock is started and stopped here, apart from the layer's own start-up. */
uint16_t findClosedPort()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    uint16_t found = 0;
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (probe != INVALID_SOCKET && ::bind(probe, (sockaddr *)&address, sizeof address) == 0 &&
        ::getsockname(probe, (sockaddr *)&address, &size) == 0)
        found = ntohs(address.sin_port);
    if (probe != INVALID_SOCKET)
        ::closesocket(probe);
    WSACleanup();
    return found;
}

char *closedEndpoint(int32_t *port)
{
    *port = closedendpoint::port();
    return CmnStrDup("127.0.0.1", NULL);
}

/* The seam tables are constant-initialised data, so the row exists before this runs. */
const bool s_pointed = (pointMetadataAtClosedPort(), true);

} /* namespace */

uint16_t port()
{
    static const uint16_t s_port = findClosedPort();
    return s_port;
}

void pointMetadataAtClosedPort()
{
    CmnNetSetCollaborator("s_httpEndpoint", (CmnSysCallFn)closedEndpoint);
}

} /* namespace closedendpoint */
