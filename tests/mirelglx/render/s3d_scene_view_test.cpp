// The scene's camera set-up and view mapping: the view matrix against
// glm::lookAt, projections, screen rays, screen-to-plane mapping, the view
// test of spheres and the visible distances.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "common/mirelglx/render/s3d_scene_camera.h"
#include "scene_test_support.h"

namespace s3d_scene_view_test {

using namespace MirelGL;
using Camera = S3DScene::Camera;

struct EyeAndTarget {
  S3DVector eye, target, top;
};

// Eyes, targets and tops off every axis.
const EyeAndTarget kViews[] = {
    {{0, 0, 0}, {0, 0, 1}, {0, -1, 0}},    {{1, 2, 3}, {4, -5, 6}, {0, -1, 0}},
    {{-3, 0.5, 7}, {2, 2, -9}, {0, -1, 0}}, {{10, 10, 10}, {0, 0, 0}, {0, 0, 1}},
    {{0, 0, 0}, {1, 0, 0}, {0.3, -1, 0.2}}, {{5, -2, 1}, {-4, 3, 0.25}, {1, 1, 1}},
};

TEST(SceneCameraSetUp, TheViewMatrixIsGlmsLookAtInTheScenesConvention) {
  for (const EyeAndTarget& v : kViews) {
    S3DScene scene;
    Camera camera;
    camera.SetCameraPosition(v.eye);
    camera.SetCameraTarget(v.target);
    camera.SetCameraTop(v.top);
    scene.SetCurrentCamera(&camera);
    EXPECT_EQ(scene.GetCurrentCamera(), &camera);
    const glm::dmat4 look = glm::lookAt(glm::dvec3(v.eye.x, v.eye.y, v.eye.z),
                                        glm::dvec3(v.target.x, v.target.y, v.target.z),
                                        glm::dvec3(v.top.x, v.top.y, v.top.z));
    // glm's camera looks along -z with +y up; the scene's looks along +z
    // with the top along -y, and keeps x: rows 1 and 2 change sign.
    S3DMatrix want;
    S3DVector wantPosition;
    const double sign[3] = {1.0, -1.0, -1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) want.m[i][j] = sign[i] * look[j][i];
      (&wantPosition.x)[i] = -sign[i] * look[3][i];
    }
    scene_test::ExpectNear(*scene.GetViewMatrix(), want);
    scene_test::ExpectNear(*scene.GetCameraPosition(), wantPosition, 1e-12);
    scene_test::ExpectNear(*scene.GetEyePosition(), v.eye, 0.0);
    scene_test::ExpectNear(*scene.GetInverseViewMatrix() * *scene.GetViewMatrix(), S3DMatrix());
    // The target lies straight ahead of the eye in view coordinates.
    S3DVector ahead = v.target;
    scene.PointToView(ahead);
    EXPECT_NEAR(ahead.x, 0.0, 1e-12);
    EXPECT_NEAR(ahead.y, 0.0, 1e-12);
    EXPECT_NEAR(ahead.z, (v.target - v.eye).Length(), 1e-12);
  }
}

TEST(SceneCameraSetUp, TheCameraFollowsItsParentSpaceAndTheOriginOffsetFollowsTheEye) {
  S3DScene scene;
  S3DScene::Space space;
  space.SetLocalMatrix(scene_test::RotationZ(0.5));
  space.SetLocalPosition(S3DVector{10, 0, 0});
  scene.AddSpace(&space);
  Camera camera;
  space.AddItem(&camera);
  camera.SetCameraPosition(S3DVector{1, 0, 0});
  camera.SetCameraTarget(S3DVector{1, 0, 5});
  scene.SetOriginAtCamera(true);
  scene.SetCurrentCamera(&camera);
  const S3DVector eye = scene_test::RotationZ(0.5) * S3DVector{1, 0, 0} + S3DVector{10, 0, 0};
  scene_test::ExpectNear(*scene.GetEyePosition(), eye);
  scene_test::ExpectNear(*scene.GetOriginOffset(), -eye);
  scene_test::ExpectNear(*scene.GetCameraTop(), scene_test::RotationZ(0.5) * S3DVector{0, -1, 0});
  // The camera's own view agrees with the scene's.
  S3DMatrix rotation;
  scene_test::ExpectNear(camera.GetViewTransform(rotation), eye);
  scene_test::ExpectNear(rotation, *scene.GetViewMatrix());
  S3DMatrix byFields, byOperations;
  S3DVector p1, p2;
  scene_test::ExpectNear(S3DScene::GetCameraTransform(byFields, p1, &camera), eye);
  S3DScene::GetItemCameraTransform(byOperations, p2, &camera);
  scene_test::ExpectNear(byFields, rotation);
  scene_test::ExpectNear(byOperations, rotation);
  scene_test::ExpectNear(p1, *scene.GetCameraPosition());
  scene.SetCurrentCamera(nullptr);
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
  scene_test::ExpectNear(*scene.GetOriginOffset(), S3DVector{}, 0.0);
  space.RemoveItem(&camera);
  scene.RemoveSpace(&space);
}

// A scene viewed by a camera at eye looking at target, with a projection
// that is not the default one (aspect and scale included).
struct ViewedScene {
  S3DScene scene;
  Camera camera;
  ViewedScene(const S3DVector& eye, const S3DVector& target) {
    camera.SetCameraPosition(eye);
    camera.SetCameraTarget(target);
    S3DScreenProjection p;
    p.x = 400.0f;
    p.y = 300.0f;
    p.focal = 500.0f;
    p.scale = 2.0f;
    p.aspect = 1.25f;
    scene.SetProjection(p);
    scene.SetCurrentCamera(&camera);
  }
};

TEST(SceneViewMapping, ProjectionAndScreenRaysMeetAtTheCentre) {
  ViewedScene v(S3DVector{1, 2, 3}, S3DVector{4, -2, 8});
  S2DVector screen;
  v.scene.ProjectToScreen(screen, S3DVector{0, 0, 37});
  EXPECT_DOUBLE_EQ(screen.x, 400.0);
  EXPECT_DOUBLE_EQ(screen.y, 300.0);
  S2DVector scales;
  v.scene.ProjectToScreenScaled(screen, scales, S3DVector{10, -4, 100});
  const double s = 500.0 * 2.0 / 100.0;
  EXPECT_DOUBLE_EQ(scales.x, s / 1.25);
  EXPECT_DOUBLE_EQ(scales.y, s);
  EXPECT_DOUBLE_EQ(screen.x, s / 1.25 * 10 + 400.0);
  EXPECT_DOUBLE_EQ(screen.y, s * -4 + 300.0);
  // The ray through the centre is the viewing direction from the eye.
  S3DVector direction, origin;
  v.scene.GetScreenRay(direction, origin, S2DVector{400, 300}, &v.camera);
  S3DVector want = S3DVector{4, -2, 8} - S3DVector{1, 2, 3};
  want.Normalize();
  scene_test::ExpectNear(direction, want);
  scene_test::ExpectNear(origin, S3DVector{1, 2, 3}, 0.0);
  // Any screen point's ray goes back onto that screen point.
  const S2DVector points[] = {{0, 0}, {640, 123}, {401.5, 299}};
  for (const S2DVector& p : points) {
    v.scene.GetScreenRay(direction, origin, p, &v.camera);
    S3DVector far = origin + direction * 50.0;
    v.scene.PointToView(far);
    v.scene.ProjectToScreen(screen, far);
    EXPECT_NEAR(screen.x, p.x, 1e-9);
    EXPECT_NEAR(screen.y, p.y, 1e-9);
  }
  // Without a camera: from the origin along the view ray.
  v.scene.GetScreenRay(direction, origin, S2DVector{400, 300}, nullptr);
  scene_test::ExpectNear(direction, S3DVector{0, 0, 1});
  scene_test::ExpectNear(origin, S3DVector{}, 0.0);
}

TEST(SceneViewMapping, ScreenToPlaneFindsThePlaneCoordinatesAndGivesZeroEdgeOn) {
  ViewedScene v(S3DVector{0, 0, -10}, S3DVector{0, 0, 0});
  // The plane z = 0 spanned by (2, 0, 0) and (0, 3, 0) through (1, 1, 0).
  const S3DVector origin{1, 1, 0}, axisU{2, 0, 0}, axisV{0, 3, 0};
  const S2DVector coordinates[] = {{0, 0}, {1.5, -2}, {-3, 0.25}};
  for (const S2DVector& c : coordinates) {
    S3DVector world = origin + axisU * c.x + axisV * c.y;
    v.scene.PointToView(world);
    S2DVector point;
    v.scene.ProjectToScreen(point, world);
    v.scene.ScreenToPlane(point, &v.camera, nullptr, origin, axisU, axisV);
    EXPECT_NEAR(point.x, c.x, 1e-9);
    EXPECT_NEAR(point.y, c.y, 1e-9);
  }
  // The same plane given in the coordinates of a turned and moved space.
  S3DScene::Space space;
  space.SetLocalMatrix(scene_test::RotationZ(0.75));
  space.SetLocalPosition(S3DVector{-2, 1, 0.5});
  v.scene.AddSpace(&space);
  const S3DMatrix back = scene_test::RotationZ(0.75).Inverse();
  const S3DVector localOrigin = back * (origin - S3DVector{-2, 1, 0.5});
  for (const S2DVector& c : coordinates) {
    S3DVector world = origin + axisU * c.x + axisV * c.y;
    v.scene.PointToView(world);
    S2DVector point;
    v.scene.ProjectToScreen(point, world);
    v.scene.ScreenToPlane(point, &v.camera, &space, localOrigin, back * axisU, back * axisV);
    EXPECT_NEAR(point.x, c.x, 1e-9);
    EXPECT_NEAR(point.y, c.y, 1e-9);
  }
  v.scene.RemoveSpace(&space);
  // The plane x = 0 holds the line of sight: seen edge-on.
  S2DVector point{400, 300};
  v.scene.ScreenToPlane(point, &v.camera, nullptr, S3DVector{0, 0, 0}, S3DVector{0, 1, 0}, S3DVector{0, 0, 1});
  EXPECT_EQ(point.x, 0.0);
  EXPECT_EQ(point.y, 0.0);
}

TEST(SceneViewMapping, ASphereIsInViewUnlessItLiesWhollyOutsideOnePlane) {
  // Camera at the origin looking along +z; projection centre (400, 300),
  // focal 500 x scale 2 = 1000 at the rectangle, aspect 1.25. The
  // rectangle (0, 0, 800, 600) spans x in [-500, 500] and y in [-300, 300]
  // at z = 1000.
  ViewedScene v(S3DVector{0, 0, 0}, S3DVector{0, 0, 1});
  const S3DScene::ScreenRectangle rect{0, 0, 800, 600};
  struct Case {
    S3DVector centre;
    double radius;
    bool inView;
  };
  const double r = 1.0;
  const double sideX = 1000.0 / std::hypot(1000.0, 500.0);  // cos of the side planes' tilt
  const double sideY = 1000.0 / std::hypot(1000.0, 300.0);
  const Case cases[] = {
      {{0, 0, 100}, r, true},                          // inside
      {{0, 0, -0.5}, r, true},                         // straddling the eye's plane
      {{0, 0, -2}, r, false},                          // behind
      {{50 + 0.5 / sideX, 0, 100}, r, true},           // straddling the right plane
      {{50 + 2.0 / sideX, 0, 100}, r, false},          // beyond it
      {{-50 - 0.5 / sideX, 0, 100}, r, true},          // the left plane
      {{-50 - 2.0 / sideX, 0, 100}, r, false},
      {{0, 30 + 0.5 / sideY, 100}, r, true},           // the bottom plane
      {{0, 30 + 2.0 / sideY, 100}, r, false},
      {{0, -30 - 0.5 / sideY, 100}, r, true},          // the top plane
      {{0, -30 - 2.0 / sideY, 100}, r, false},
      {{0, -30 - 2.0 / sideY, 100}, 2.5, true},        // a larger sphere reaches in
  };
  for (const Case& c : cases)
    EXPECT_EQ(v.scene.IsSphereInView(S3DMatrix(), c.centre, rect, c.radius), c.inView)
        << c.centre.x << " " << c.centre.y << " " << c.centre.z;
  // The given matrix scales the outside distance back: a sphere 2 units
  // behind in a space scaled by 4 lies only 0.5 of its own units behind.
  EXPECT_TRUE(v.scene.IsSphereInView(S3DMatrix(4, 4, 4), S3DVector{0, 0, -2}, rect, 1.0));
}

TEST(SceneViewMapping, UnderAParallelProjectionTheSidePlanesAreTheRectanglesEdges) {
  // A focal distance of 0 maps view x to scale / aspect x + centre x
  // whatever the depth; the side planes through the eye collapsed onto the
  // view plane and every sphere in front of the camera was out of view.
  ViewedScene v(S3DVector{0, 0, 0}, S3DVector{0, 0, 1});
  S3DScreenProjection p;
  v.scene.GetProjection(p);
  p.focal = 0.0f;
  v.scene.SetProjection(p);
  v.scene.SetCurrentCamera(&v.camera);
  // Centre (400, 300), scale 2, aspect 1.25: the rectangle (0, 0, 800,
  // 600) holds view x in [-250, 250] and y in [-150, 150] at any depth.
  const S3DScene::ScreenRectangle rect{0, 0, 800, 600};
  struct Case {
    S3DVector centre;
    bool inView;
  };
  const Case cases[] = {
      {{0, 0, 100}, true},      {{0, 0, 1e6}, true},     {{0, 0, -2}, false},     {{250.5, 0, 100}, true},
      {{252, 0, 100}, false},   {{-250.5, 0, 9}, true},  {{-252, 0, 9}, false},   {{0, 150.5, 50}, true},
      {{0, 152, 50}, false},    {{0, -150.5, 50}, true}, {{0, -152, 50}, false},  {{240, -140, 0.5}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v.scene.IsSphereInView(S3DMatrix(), c.centre, rect, 1.0), c.inView)
        << c.centre.x << " " << c.centre.y << " " << c.centre.z;
    // Each screen point of a sphere in view lies inside the rectangle.
    S2DVector screen;
    v.scene.ProjectToScreen(screen, c.centre);
    if (c.centre.z > 0 && std::fabs(c.centre.x) <= 250 && std::fabs(c.centre.y) <= 150) {
      EXPECT_TRUE(screen.x >= 0 && screen.x <= 800 && screen.y >= 0 && screen.y <= 600);
    }
  }
}

TEST(SceneViewMapping, UnderAParallelProjectionScreenRaysRunAlongTheViewFromTheScreenPoint) {
  // With a focal distance of 0 the ray was ((x - cx) aspect, y - cy, 0):
  // sideways, and of length 0 at the centre; every point of a plane facing
  // the camera mapped to (0, 0).
  ViewedScene v(S3DVector{1, 2, 3}, S3DVector{4, -2, 8});
  S3DScreenProjection p;
  v.scene.GetProjection(p);
  p.focal = 0.0f;
  v.scene.SetProjection(p);
  v.scene.SetCurrentCamera(&v.camera);
  S3DVector ahead = S3DVector{4, -2, 8} - S3DVector{1, 2, 3};
  ahead.Normalize();
  const S2DVector points[] = {{400, 300}, {0, 0}, {640, 123}, {401.5, 299}};
  for (const S2DVector& point : points) {
    S3DVector direction, origin;
    v.scene.GetScreenRay(direction, origin, point, &v.camera);
    scene_test::ExpectNear(direction, ahead);
    for (double t : {0.0, 5.0, 50.0}) {
      S3DVector q = origin + direction * t;
      v.scene.PointToView(q);
      EXPECT_NEAR(q.z, t, 1e-9);
      S2DVector screen;
      v.scene.ProjectToScreen(screen, q);
      EXPECT_NEAR(screen.x, point.x, 1e-9) << t;
      EXPECT_NEAR(screen.y, point.y, 1e-9) << t;
    }
  }
  // The plane through (1, 1, 0) spanned by (2, 0, 0) and (0, 3, 0), in
  // front of the eye and facing it.
  ViewedScene w(S3DVector{0, 0, -10}, S3DVector{0, 0, 0});
  w.scene.SetProjection(p);
  w.scene.SetCurrentCamera(&w.camera);
  const S3DVector origin{1, 1, 0}, axisU{2, 0, 0}, axisV{0, 3, 0};
  const S2DVector coordinates[] = {{0, 0}, {1.5, -2}, {-3, 0.25}};
  for (const S2DVector& c : coordinates) {
    S3DVector world = origin + axisU * c.x + axisV * c.y;
    w.scene.PointToView(world);
    S2DVector point;
    w.scene.ProjectToScreen(point, world);
    w.scene.ScreenToPlane(point, &w.camera, nullptr, origin, axisU, axisV);
    EXPECT_NEAR(point.x, c.x, 1e-9);
    EXPECT_NEAR(point.y, c.y, 1e-9);
  }
  // Edge-on it is still (0, 0).
  S2DVector point{400, 300};
  w.scene.ScreenToPlane(point, &w.camera, nullptr, S3DVector{0, 0, 0}, S3DVector{0, 1, 0}, S3DVector{0, 0, 1});
  EXPECT_EQ(point.x, 0.0);
  EXPECT_EQ(point.y, 0.0);
}

TEST(SceneViewMapping, VisibleDistancesAndItemPointsUseTheViewOfTheCurrentCamera) {
  ViewedScene v(S3DVector{0, 0, -10}, S3DVector{0, 0, 0});
  v.scene.SetVisibleDistance(5.0, 20.0);
  S3DScene::Space space;
  space.SetLocalPosition(S3DVector{0, 0, 4});
  v.scene.AddSpace(&space);
  S3DScene::Item item;
  space.AddItem(&item);
  struct Case {
    double z;  // item's local z
    bool beyond, within;
  };
  // Distances from the eye: 10 + 4 + z.
  const Case cases[] = {{-10, false, true}, {-9, false, true}, {0, false, false}, {6, true, false}, {20, true, false}};
  for (const Case& c : cases) {
    item.SetLocalPosition(S3DVector{0, 0, c.z});
    EXPECT_EQ(v.scene.IsBeyondVisibleFar(&item), c.beyond) << c.z;
    EXPECT_EQ(v.scene.IsWithinVisibleNear(&item), c.within) << c.z;
  }
  item.SetLocalPosition(S3DVector{0, 0, 1});
  S3DVector p{1, 0, 0};
  v.scene.ItemPointToView(&item, p);
  scene_test::ExpectNear(p, S3DVector{1, 0, 15});
  S3DVector q{0, 0, 0};
  v.scene.SpacePointToView(&space, q);
  scene_test::ExpectNear(q, S3DVector{0, 0, 14});
  S3DVector r{3, 0, 0};
  v.scene.ItemPointToView(nullptr, r);
  scene_test::ExpectNear(r, S3DVector{3, 0, 10});
  space.RemoveItem(&item);
  v.scene.RemoveSpace(&space);
}

}  // namespace
