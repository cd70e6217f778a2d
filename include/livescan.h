/* scancore.so: the live-scan device interface (GA/T 626.1-2010, LIVESCAN_*) and the Corvane vendor
 * extension (CVLS_* and the numbered exports ordinal_1 ... ordinal_6), for C and C++ callers.
 *
 * Programs normally load the library at run time (dlopen "LyraDLL/scancore.so" beside the program) and
 * look the functions up by name; the LIVESCAN_PFN_* / CVLS_PFN_* typedefs below are the pointer types
 * to use. Every function returns a signed 32-bit result: 1 for success or a negative code of the table
 * below, unless its comment says otherwise. Texts are 8-bit: English, or GBK (code page 936) Chinese
 * when the locale is Simplified Chinese (zh_CN).
 *
 * Threads: the life-cycle functions (LIVESCAN_Init, LIVESCAN_Close, LIVESCAN_BeginCapture) are meant to
 * be called from one thread at a time; the other functions may be called from any thread. */
#ifndef LIVESCAN_H
#define LIVESCAN_H

#include <stdint.h>

#include "cvlyra_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes (LIVESCAN_GetErrorInfo gives their texts) ---------------------------------------- */
#define LIVESCAN_SUCCESS 1
#define LIVESCAN_ERR_PARAMETER (-1)         /* null or unwritable pointer, value out of range */
#define LIVESCAN_ERR_MEMORY (-2)            /* a buffer could not be allocated */
#define LIVESCAN_ERR_NOT_PROVIDED (-3)      /* function not provided */
#define LIVESCAN_ERR_NO_DEVICE (-4)         /* no scanner, or channel number out of range */
#define LIVESCAN_ERR_NOT_INITIALISED (-5)   /* LIVESCAN_Init has not succeeded */
#define LIVESCAN_ERR_UNKNOWN_CODE (-6)      /* LIVESCAN_GetErrorInfo: code not in the table */
#define LIVESCAN_ERR_NOT_CAPTURING (-7)     /* capture has not been begun on this channel */
#define LIVESCAN_ERR_THREAD (-101)          /* worker thread failed, or an extension's device query failed */
#define LIVESCAN_ERR_DEVICE (-102)          /* a device request failed */
#define LIVESCAN_ERR_BANDWIDTH (-103)       /* has texts only; no function returns it */
#define LIVESCAN_ERR_NO_PREVIEW (-104)      /* LIVESCAN_ChangePalette without a running preview (no text) */
#define LIVESCAN_ERR_FILE (-105)            /* LIVESCAN_SaveToFile could not create the file (no text) */

#define LIVESCAN_ERROR_TEXT_BYTES 256       /* LIVESCAN_GetErrorInfo writes at most this much */
#define LIVESCAN_DESC_BYTES 1024            /* LIVESCAN_GetDesc writes at most this much */
#define LIVESCAN_VERSION_TEXT_BYTES 6       /* "CV1.0" and its terminator */
#define LIVESCAN_IMAGE_SIDE 640             /* the image is 640 x 640 pixels */

/* ---- Data blocks ---------------------------------------------------------------------------------- */

/* Image attributes, in this order (CVLS_GetImgAttrib / CVLS_SetImgAttrib). */
typedef struct CVLS_ImageAttributes {
    int16_t frame_rate;
    int16_t brightness;
    int16_t contrast;
    int16_t exposure;
} CVLS_ImageAttributes;

/* Attribute ranges, 18 bytes (CVLS_GetImgAttribRange). */
typedef struct CVLS_AttributeRanges {
    uint8_t frame_rate_min;
    uint8_t frame_rate_max;
    uint16_t brightness_min;
    uint16_t brightness_max;
    uint16_t contrast_min;
    uint16_t contrast_max;
    uint16_t exposure_min;
    uint16_t exposure_max;
    uint8_t reserved[4];
} CVLS_AttributeRanges;

/* Default attribute block, 23 bytes, little-endian (CVLS_GetDefaultAttr / CVLS_SetDefaultAttr).
 * Set 0: the saved defaults; set 1: the factory defaults. Byte offsets: */
#define CVLS_DEFAULT_ATTR_BYTES 23
#define CVLS_DEFATTR_H_OFFSET 0             /* u16, horizontal window offset in units of 2 pixels */
#define CVLS_DEFATTR_V_OFFSET 2             /* u16, vertical window offset in units of 2 pixels */
#define CVLS_DEFATTR_BRIGHTNESS 8           /* u8 */
#define CVLS_DEFATTR_CONTRAST 9             /* u8 */
#define CVLS_DEFATTR_EXPOSURE 10            /* u8 */
#define CVLS_DEFATTR_FRAME_RATE 12          /* u8 */
#define CVLS_DEFATTR_SENSOR_WIDTH 13        /* u16, 1-1280 */
#define CVLS_DEFATTR_SENSOR_HEIGHT 15       /* u16, 1-1024 */
#define CVLS_DEFATTR_BLACK_MARKER 17        /* u16, 0x1499 once a black level was set */
#define CVLS_DEFATTR_BLACK_LEVEL 19         /* u16, black level + 256 */
#define CVLS_DEFATTR_BLACK_DERIVED 21       /* u16, black level + 256 + register 0x63 - register 0x60 */

/* Hardware information, 12 bytes (CVLS_GetHardwareInfo). Byte offsets of the fields with a meaning: */
#define CVLS_HARDWARE_INFO_BYTES 12
#define CVLS_HWINFO_SENSOR_TYPE 3           /* u8; 2: the black level can be set */
#define CVLS_HWINFO_LEVEL 5                 /* u16, hardware level */
#define CVLS_HWINFO_STORAGE_SIZE 7          /* u32 (unaligned), storage size in bytes */

/* Product information, 24 bytes (CVLS_GetProductInfo / LIVESCAN_GetProductInfo). */
typedef struct CVLS_ProductInfo {
    char identifier[16];                    /* ASCII letters and digits, zero-padded, not terminated when full */
    uint16_t year;                          /* production date, all 0 when not valid */
    uint8_t month;
    uint8_t day;
    char code[2];                           /* two ASCII letters or digits, zero when not valid */
    uint8_t reserved[2];
} CVLS_ProductInfo;

/* Scanner storage: the system area is the first 10240 bytes; the user area follows it. */
#define CVLS_SYSTEM_AREA_BYTES 10240

/* Firmware image (CVLS_UpdateFirmware): u16 vendor id, u16 product id, u16 -, u16 lowest hardware
 * level, u32 checksum (byte sum from offset 12 to the end), 8-byte boot header, payload. 20 to 65535
 * bytes. */
#define CVLS_FIRMWARE_HEADER_BYTES 20

/* Setup dialog notification: the slider numbers an attribute change is announced with. */
#define CVLS_SLIDER_EXPOSURE 0
#define CVLS_SLIDER_CONTRAST 1
#define CVLS_SLIDER_BRIGHTNESS 2
#define CVLS_SLIDER_FRAME_RATE 3

/* A window handle is an X11 window id; 0 means none. */
typedef uintptr_t LIVESCAN_WINDOW;

typedef struct LIVESCAN_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} LIVESCAN_RECT;

/* Preview callbacks. `context` is the cairo_t * of the preview window (saved and restored around the
 * call). The begin callback returns non-zero when it has drawn the image itself. */
typedef int(CVLYRA_CALL* LIVESCAN_BeginVideoCallback)(void* context, const LIVESCAN_RECT* client,
                                                     unsigned char* pixels, int* width, int* height);
typedef int(CVLYRA_CALL* LIVESCAN_EndVideoCallback)(void* context, const LIVESCAN_RECT* client,
                                                   unsigned char* pixels, int width, int height);

/* ---- Library frame and identity ------------------------------------------------------------------- */

/* Opens the scanner. 1, or -4 when no scanner is attached. A second call does nothing and answers 1. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_Init(void);
/* Stops every thread of the library and releases the scanner. 1, or -5 when not initialised. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_Close(void);
/* 1 when a scanner was found (the library presents one channel, number 0), 0 when none, -5. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetChannelCount(void);
/* Copies the text of `code` into `text` (at least 256 bytes). 1; -6 (and "Invalid error code") for a
 * code without text; -1 for a null buffer. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetErrorInfo(int code, char* text);
/* 100 (interface version 1.00). Needs no LIVESCAN_Init. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetVersion(void);
/* Writes "CV1.0" and a terminator (6 bytes). 1, or -1 when the buffer is not writable. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_Get_Version(char* buffer);
/* Copies the interface description (at most 1024 bytes); a null buffer is allowed. Always 1. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetDesc(char* text);
/* 1 when initialised, else -5. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_IsSupportCaptWindow(int channel);
CVLYRA_API int CVLYRA_CALL LIVESCAN_IsSupportSetup(void);
/* Always 0: the standard preview functions are not provided. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_IsSupportPreview(void);
/* Always -3. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetPreviewImageSize(int channel, int* width, int* height);
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetPreviewData(int channel, unsigned char* buffer);
/* Same as CVLS_GetProductInfo. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetProductInfo(int channel, unsigned char* info);
/* Shows the attribute dialog over the caller's active window. 1, -5, or the channel check's code. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_Setup(void);

/* ---- Capture -------------------------------------------------------------------------------------- */

/* 1, -2, -4, -5, -101, -102. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_BeginCapture(int channel);
/* Fills `buffer` with capture-window width x height bytes. 1, -1, -5, -7, -102. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetFPRawData(int channel, unsigned char* buffer);
/* 1, -5, -7. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_EndCapture(int channel);
/* A rectangle of the image. 1, -1, -2, or the underlying read's code. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetFPRawDataEx(int channel, unsigned char* buffer, int x, int y, int width,
                                                   int height);
/* The frame exactly as the scanner sent it (CVLS_GetFPRawSize bytes). 1, -1, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_GetFPRawData(int channel, unsigned char* buffer);

/* ---- Image attributes and capture window ---------------------------------------------------------- */

/* value 0-255: 1, -1, -4, -5, -102. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetBright(int channel, int value);
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetContrast(int channel, int value);
/* Reads the value from the scanner: 1, -1, -4, -5, -102. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetBright(int channel, int* value);
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetContrast(int channel, int* value);
/* 640 x 640 (null pointers skipped). */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetMaxImageSize(int channel, int* width, int* height);
/* The capture window (null pointers skipped). */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetCaptWindow(int channel, int* x, int* y, int* width, int* height);
/* Window rules: 240 <= width, height <= 640, width a multiple of 4, inside the 640 x 640 image; else -1. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetCaptWindow(int channel, int x, int y, int width, int height);
/* Sets the window 120, 200, 400 x 400. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetDefaultImageCapture(int channel);
/* Width and height of the capture window. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetImageSize(int* width, int* height);

/* 1, or 0 on any failure. */
CVLYRA_API int CVLYRA_CALL CVLS_GetImgAttrib(int channel, CVLS_ImageAttributes* attributes);
/* Clamps each value to its range (written back), sends only what changed. 1, or 0. */
CVLYRA_API int CVLYRA_CALL CVLS_SetImgAttrib(int channel, CVLS_ImageAttributes* attributes);
/* `ranges` is 18 bytes (CVLS_AttributeRanges). 1, -1, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_GetImgAttribRange(int channel, void* ranges);
/* `block` is 23 bytes; a non-zero set reads set 1. 1, -1, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_GetDefaultAttr(int channel, unsigned char* block, int set);
/* 1; 0 for a null block; -5 (also before the first capture start); -102. */
CVLYRA_API int CVLYRA_CALL CVLS_SetDefaultAttr(int channel, unsigned char* block, int set);
/* Level 0-256 on sensor type 2 after a capture start: 1, or 0. */
CVLYRA_API int CVLYRA_CALL CVLS_SetBlackLevel(int channel, int level);
/* The black level, or -1. */
CVLYRA_API int CVLYRA_CALL CVLS_GetBlackLevel(int channel);
/* Automatic brightness and contrast: mode 0 stop, 1 query, 2 suspend, 3 resume, other: start with
 * that time limit in ms (-1: none). */
CVLYRA_API int CVLYRA_CALL CVLS_AutoAdjust(int channel, int mode);

/* ---- Device ---------------------------------------------------------------------------------------- */

/* `info` is 12 bytes. 1, -1, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_GetHardwareInfo(int channel, unsigned char* info);
/* Size of the frames the scanner sends. 1, -1, -5, -101. */
CVLYRA_API int CVLYRA_CALL CVLS_GetFPRawSize(int channel, int* width, int* height);
/* Reads (mode != 0) or sets (mode 0) the scanner's image window. 1, -1, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_AccessImageSize(int channel, int* x, int* y, int* width, int* height, int mode);

/* ---- Storage, product information, firmware -------------------------------------------------------- */

/* User area: address 0 is storage address 10240. 1, -1 (range), -2, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_ReadUserData(int channel, unsigned char* buffer, int address, int length);
CVLYRA_API int CVLYRA_CALL CVLS_WriteUserData(int channel, unsigned char* buffer, int address, int length);
/* Size of the user area in bytes, or -5 (not initialised, or no capture begun yet), or -102. */
CVLYRA_API int CVLYRA_CALL CVLS_GetUserSpace(int channel);
/* `info` is 24 bytes (CVLS_ProductInfo). 1, -1, -5, -102. */
CVLYRA_API int CVLYRA_CALL CVLS_GetProductInfo(int channel, unsigned char* info);
/* Writes a firmware image to the scanner's boot storage and verifies it. 1, -1 (bad image or not for
 * this scanner), -102. While it runs, every other device request of the library fails. */
CVLYRA_API int CVLYRA_CALL CVLS_UpdateFirmware(int channel, const unsigned char* image, int length);

/* ---- Preview, palette and image files ------------------------------------------------------------ */

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetVideoWindow(LIVESCAN_WINDOW window);
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetBeginVideo(LIVESCAN_BeginVideoCallback callback);
CVLYRA_API int CVLYRA_CALL LIVESCAN_SetEndVideo(LIVESCAN_EndVideoCallback callback);
/* `entries` holds count x 4 bytes (blue, green, red, 0). 1, -1, -5, -104. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_ChangePalette(int first, int count, const unsigned char* entries);
/* Writes an 8-bit grey BMP file. 1, -1, -105. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_SaveToFile(const unsigned char* pixels, int width, int height,
                                               const char* file_name, int reserved);
/* A 400 x 400 BMP image (161078 bytes) centred on the finger. 2, 3, or a negative code. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetFPBmpData(int channel, unsigned char* buffer);

/* ---- Auto capture ---------------------------------------------------------------------------------- */

CVLYRA_API int CVLYRA_CALL LIVESCAN_SetCaptureQuality(int quality);
CVLYRA_API int CVLYRA_CALL LIVESCAN_AutoBeginCapture(int channel, const char* file_name, int mode, int* quality);
CVLYRA_API int CVLYRA_CALL LIVESCAN_AutoBeginCaptureMem(int channel, unsigned char* buffer, int* quality);
CVLYRA_API int CVLYRA_CALL LIVESCAN_CancelAutoCapture(int reserved);
/* -5; 2 no scanner; 3 a transfer is in progress; 1 otherwise. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_GetDeviceState(void);

/* ---- Fingerprint features -------------------------------------------------------------------------- */

/* `image` is an 8-bit bitmap file image; `feature_template` receives 808 bytes. The image quality
 * score 0-108, -1, -4 or -5. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_FeatureExtractMem(unsigned char* image, int length,
                                                      unsigned char* feature_template);
/* `score` receives the similarity 0-1. 1, -1, -4 or -5. */
CVLYRA_API int CVLYRA_CALL LIVESCAN_FeatureMatchMem(unsigned char* first, unsigned char* second, float* score);

/* ---- Numbered exports (no names) ------------------------------------------------------------------- */

/* ordinal_1, DeviceCommand: one vendor request. direction 0 host to device, 1 device to host; the low
 * byte of `request`, the low 16 bits of `value` and `index` are sent; `length` is in: wLength, out:
 * bytes moved. 1, or 0 (no scanner, refused during a firmware update, or the transfer failed). */
typedef uint32_t(CVLYRA_CALL* CVLS_PFN_DeviceCommand)(uint32_t direction, uint32_t request, uint32_t value,
                                                      uint32_t index, void* data, uint32_t* length);
/* ordinal_2 / ordinal_3: system area read / write (addresses 0-10239). 1, -1, -2, -5, -102. */
typedef int(CVLYRA_CALL* CVLS_PFN_SystemArea)(int channel, unsigned char* buffer, int address, int length);
/* ordinal_4: the device link object (include/lyra_devlink_abi.h), or null.
 * ordinal_5: the acquisition engine object (opaque), or null. */
typedef void*(CVLYRA_CALL* CVLS_PFN_Object)(void);
/* ordinal_6 is a uint32_t data item: the tick count in ms, shifted right by 10, when the library loaded. */

CVLYRA_API uint32_t CVLYRA_CALL ordinal_1(uint32_t direction, uint32_t request, uint32_t value, uint32_t index,
                                          void* data, uint32_t* length);
CVLYRA_API int CVLYRA_CALL ordinal_2(int channel, unsigned char* buffer, int address, int length);
CVLYRA_API int CVLYRA_CALL ordinal_3(int channel, unsigned char* buffer, int address, int length);
CVLYRA_API void* CVLYRA_CALL ordinal_4(void);
CVLYRA_API void* CVLYRA_CALL ordinal_5(void);
CVLYRA_API uint32_t ordinal_6;

#ifdef __cplusplus
}
#endif

#endif /* LIVESCAN_H */
