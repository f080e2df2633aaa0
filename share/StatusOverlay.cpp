// The status overlay: the dimmed screen with a small dark panel holding the spinner and the text.
#include "Foundation/Bundle.h"
#include "ShareViewController.h"

namespace share {

using namespace UIKit;

void ShareViewController::setupStatusOverlay() {
    auto root = view();
    root->backgroundColor = UIColor::blackColor().colorWithAlphaComponent(0.5);

    auto panel = std::make_shared<UIView>();
    panel->backgroundColor = UIColor::colorWithWhite(0.12, 1.0);
    panel->layer.cornerRadius = 16;
    panel->translatesAutoresizingMaskIntoConstraints = false;
    root->addSubview(panel);

    m_activityIndicator->color = UIColor::whiteColor();
    m_activityIndicator->translatesAutoresizingMaskIntoConstraints = false;
    m_activityIndicator->startAnimating();
    panel->addSubview(m_activityIndicator);

    m_messageLabel->setText(Foundation::NSLocalizedString("share_importing"));
    m_messageLabel->textColor = UIColor::whiteColor();
    m_messageLabel->font = UIFont::systemFontOfSize(16, CoreGraphics::Font::Weight::medium);
    m_messageLabel->textAlignment = NSTextAlignment::center;
    m_messageLabel->translatesAutoresizingMaskIntoConstraints = false;
    panel->addSubview(m_messageLabel);

    auto& indicator = *m_activityIndicator;
    auto& label = *m_messageLabel;
    NSLayoutConstraint::activateConstraints({
        constraintEqualToAnchor(panel->centerXAnchor(), root->centerXAnchor()),
        constraintEqualToAnchor(panel->centerYAnchor(), root->centerYAnchor()),
        constraintEqualToConstant(panel->widthAnchor(), 240),
        constraintEqualToConstant(panel->heightAnchor(), 120),
        constraintEqualToAnchor(indicator.centerXAnchor(), panel->centerXAnchor()),
        constraintEqualToAnchor(indicator.topAnchor(), panel->topAnchor(), 24),
        constraintEqualToAnchor(label.leadingAnchor(), panel->leadingAnchor(), 12),
        constraintEqualToAnchor(label.trailingAnchor(), panel->trailingAnchor(), -12),
        constraintEqualToAnchor(label.bottomAnchor(), panel->bottomAnchor(), -24),
    });
}

}  // namespace share
