/* The part of scancore's device link object that other libraries read.
 *
 * scancore hands its device link object out through the export `ordinal_4` (no name). A library that
 * only needs to know the scanner's image endpoint (ridgeio: is the link high-speed?) reads the object
 * through these two structs. Only the fields below are shared; whatever follows them in scancore's
 * objects is private and may change. Both structs are plain C with natural alignment on x86-64.
 *
 *   LyraDeviceLinkAbi *link = ((LyraDeviceLinkAbi *(*)(void))dlsym(lib, "ordinal_4"))();
 *   if (link && link->bulk_in) high_speed = link->bulk_in->max_packet_size >= 512;
 *
 * The object stays valid until LIVESCAN_Close (or the library's unload) destroys it; while the link is
 * closed all endpoint references are null. */
#ifndef LYRA_DEVLINK_ABI_H
#define LYRA_DEVLINK_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Leading fields of every endpoint object, in this order. */
typedef struct LyraEndpointAbi {
    uint32_t transfer_size;      /* nominal transfer length in bytes */
    uint8_t pipe_number;         /* index of the endpoint in the driver's pipe table */
    intptr_t handle;             /* the link the endpoint transfers on; -1 when none */
    uint8_t bLength;             /* endpoint descriptor fields (0 for the control endpoint) */
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;        /* bits 0-1: 0 control, 1 isochronous, 2 bulk, 3 interrupt */
    uint16_t max_packet_size;    /* bytes per (micro)frame, extra transactions included */
} LyraEndpointAbi;

/* Leading fields of the device link object, in this order. */
typedef struct LyraDeviceLinkAbi {
    LyraEndpointAbi **endpoints; /* slot array (16 entries) of the active interface setting, or null */
    LyraEndpointAbi *control;    /* endpoint 0: carries every vendor request */
    LyraEndpointAbi *iso_in;     /* first endpoint of each kind and direction in the pipe table, or null */
    LyraEndpointAbi *iso_out;
    LyraEndpointAbi *bulk_in;    /* the image stream */
    LyraEndpointAbi *bulk_out;
    LyraEndpointAbi *interrupt_in;
    LyraEndpointAbi *interrupt_out;
} LyraDeviceLinkAbi;

#ifdef __cplusplus
}
#endif

#endif /* LYRA_DEVLINK_ABI_H */
