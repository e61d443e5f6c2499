#ifndef CMN_SINK_H
#define CMN_SINK_H

#endif
