/*
 * Keeps one RequestParams behind a mutex. Readers get a whole copy and writers run their change in
 * place, so no snapshot shows a half-made update. The free reset function takes no lock; the
 * store's method holds the mutex around it.
 */
#include "signing/session/request_params.h"

namespace qz::session {

void ResetAfterSessionClose(RequestParams& params) {
  const RequestParams start;
  params.nLogo.clear();
  params.nPenwidth = start.nPenwidth;
  params.nOrgX = start.nOrgX;
  params.nOrgY = start.nOrgY;
  // A new RequestParams has 500 x 300 here; a closed session leaves 600 x 400.
  params.width = 600;
  params.height = 400;
  params.nImageType = start.nImageType;
  params.nImageWidth = start.nImageWidth;
  params.nImageHeight = start.nImageHeight;
  params.pencolor = start.pencolor;
  params.backcolor = start.backcolor;
  params.bordercolor = start.bordercolor;
  params.showDialog = start.showDialog;
  params.maxCandNum = start.maxCandNum;
  params.fingerFap = start.fingerFap;
  params.sourceData.clear();
  params.initMode = start.initMode;
  params.signMode = start.signMode;
  params.titleType = start.titleType;
  params.backPage.clear();
  params.setText = SetTextItems{};
}

RequestParams RequestParamStore::Snapshot() const {
  std::lock_guard lock(mutex_);
  return params_;
}

void RequestParamStore::Update(const ParamChange& change) {
  std::lock_guard lock(mutex_);
  change(params_);
}

void RequestParamStore::ResetAfterSessionClose() {
  std::lock_guard lock(mutex_);
  // The qualifier is needed: the method's own name hides the free function.
  session::ResetAfterSessionClose(params_);
}

}  // namespace qz::session
