/* What the tests and the test filter device say to each other beside the
   device's own two requests: how it is set up and what it recorded. */
#ifndef ARRIX_TEST_PROTOCOL_H
#define ARRIX_TEST_PROTOCOL_H

#include <stdint.h>

#define ARRIX_TEST_FEATURES 6
#define ARRIX_TEST_MAX_RECORDS 64
#define ARRIX_TEST_REQUEST_BYTES 52

/* Input: an ArrixTestSetup; the device takes it and forgets what it recorded. */
#define IOCTL_ARRIXTEST_SETUP 0x222040u
/* Output: an ArrixTestLog of every request since the last setup. */
#define IOCTL_ARRIXTEST_LOG 0x222044u

typedef struct {
  uint32_t available[ARRIX_TEST_FEATURES];
  uint32_t enabled[ARRIX_TEST_FEATURES];
  int32_t value[ARRIX_TEST_FEATURES];
  uint32_t refuseSet;  /* bit per feature: a set of it fails */
  uint32_t silentGet;  /* bit per feature: a get of it answers no bytes */
  uint32_t hidden;     /* non-zero: the device's name is gone, open handles stay */
} ArrixTestSetup;

typedef struct {
  uint32_t code;
  uint32_t inputBytes;
  uint32_t outputBytes;
  uint8_t bytes[ARRIX_TEST_REQUEST_BYTES]; /* the first input bytes as sent */
} ArrixTestRecord;

typedef struct {
  uint32_t count;
  ArrixTestRecord records[ARRIX_TEST_MAX_RECORDS];
} ArrixTestLog;

#endif
