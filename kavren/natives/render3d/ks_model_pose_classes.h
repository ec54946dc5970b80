// "ModelPose" and "ModelPoseLibrary": an engine bone pose or animation
// applied to model buffers, and the named collections poses come in.
//
// Rules of these classes:
//  - a pose's methods raise nothing: a failed `this` reads 0 and 30.0 and
//    applies nothing;
//  - a library's failed `this` raises the method's "… の this が null です"
//    text as "NullPointerException";
//  - poses from "getPoseAs" are borrowed: they live as long as their
//    library keeps them.
#pragma once

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

using KSModelPoseWrapperClass = KSWrapperClassOf<MirelGL::S3DModelPose>;
using KSModelPoseLibraryWrapperClass = KSWrapperClassOf<MirelGL::S3DModelPoseLibrary>;
KS_NATIVE_CLASS(KSModelPoseClass, KSModelPoseWrapperClass)
KS_NATIVE_CLASS(KSModelPoseLibraryClass, KSModelPoseLibraryWrapperClass)

}  // namespace Kavren
