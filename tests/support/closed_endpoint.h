#ifndef TESTS_SUPPORT_CLOSED_ENDPOINT_H
#define TESTS_SUPPORT_CLOSED_ENDPOINT_H

/* The metadata endpoint of every test program: a port on 127.0.0.1 where nothing listens.

   closed_endpoint.cpp is linked into every test program, and its static initialiser points
   the metadata client there before any test runs, so that nothing a test does (a VM or cloud
   detection reached by the way, a library call that reads VM information) ever speaks to the
   real link-local endpoint. A test that wants a fake server points the client at it and puts
   the closed port back with pointMetadataAtClosedPort() afterwards, never with a restore of
   every row (CmnNetSetCollaborator(NULL, NULL) brings the real endpoint back). */

#include <stdint.h>

namespace closedendpoint {

/* The port: bound on 127.0.0.1 by the system's choice and closed again. */
uint16_t port();

/* Points the client's endpoint row at 127.0.0.1 and port(). */
void pointMetadataAtClosedPort();

} /* namespace closedendpoint */

#endif
