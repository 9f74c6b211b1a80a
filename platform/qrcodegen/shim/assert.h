/** @file  The <assert.h> qrcodegen.c includes in an image. Its assertions check the library's own
           invariants; as in a release build of the library they are compiled out, since an image
           has nowhere to report them. **/
#ifndef QZ_QRCODEGEN_SHIM_ASSERT_H_
#define QZ_QRCODEGEN_SHIM_ASSERT_H_

#define assert(Expression)  ((void)0)

#endif
