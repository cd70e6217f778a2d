/* The public headers compile as C, and their records have the sizes of the wire blocks. */
#include <stddef.h>

#include "livescan.h"
#include "lyra_devlink_abi.h"

_Static_assert(sizeof(CVLS_ImageAttributes) == 8, "image attributes are 8 bytes");
_Static_assert(sizeof(CVLS_AttributeRanges) == 18, "attribute ranges are 18 bytes");
_Static_assert(sizeof(CVLS_ProductInfo) == 24, "product information is 24 bytes");
_Static_assert(offsetof(LyraDeviceLinkAbi, bulk_in) == 4 * sizeof(void*), "bulk IN is the fifth reference");

int livescan_header_version_from_c(void);

/* Names a few exports through their pointer types, as a C program binding them would. */
int livescan_header_version_from_c(void) {
    CVLS_PFN_DeviceCommand command = 0;
    CVLS_PFN_SystemArea area = 0;
    CVLS_PFN_Object object = 0;
    LIVESCAN_BeginVideoCallback begin = 0;
    return (command == 0 && area == 0 && object == 0 && begin == 0) ? LIVESCAN_SUCCESS : LIVESCAN_ERR_PARAMETER;
}
