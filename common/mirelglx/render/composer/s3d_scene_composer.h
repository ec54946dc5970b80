// MirelGL::S3DSceneComposer: the scene composer and the scope of every class
// of the composition layer (values, sequencers, creators, properties,
// serializers, compositions, resources).
//
// The nested classes are declared here and defined in their own headers
// (s3d_composer_*.h), so a header names only what it uses. The composer's
// own members join this body when the composer itself is built.
#pragma once

namespace MirelGL {

class S3DSceneComposer {
 public:
  class Parameter;
  class Sequencer;
  class ScalarSequencer;
  class IntegerSequencer;
  class BooleanSequencer;
  class VectorSequencer;
  class VectorXSequencer;
  class MatrixSequencer;
  class RotationSequencer;
  class CommandSequencer;
  class PoseSequencer;
  class ItemCreator;
  class ZSLItemCreator;
  class ParameterProperty;
  class TypedValue;
  class ResourceAssets;
};

}  // namespace MirelGL
